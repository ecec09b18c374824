// The one report of how a command ended, for a command that shows its own results: its own end
// line and --json summary stand in place of a board's, after its failure line; a failure told
// already (a watch's last run) gives its exit code and no second line.
#include "output/RunReport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct EndingCase {
    const char* name;
    CommandOutcome outcome;
    bool json;
    const char* err;
    const char* out;
    ExitCode exit;
};
void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

CommandOutcome Ending(std::optional<Failure> failure, const std::string& line,
                      const std::string& json) {
    CommandOutcome outcome;
    outcome.failure = std::move(failure);
    outcome.ownEnding = OwnEnding{line, json};
    return outcome;
}

Failure Told(ExitCode code) {
    Failure failure{code, "program", 0, "COM9 (open the port)"};
    failure.told = true;
    return failure;
}

class OwnEndingReport : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OwnEndingReport, SaysItsOwnWordsInPlaceOfABoards) {
    const EndingCase& c = GetParam();
    const RunOptions run;
    const OutputOptions output{false, c.json};
    std::ostringstream out;
    std::ostringstream err;
    const RunRequest request{Command::Watch, run, output, out, err, false};

    EXPECT_EQ(ReportOutcome(request, c.outcome), c.exit);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OwnEndingReport,
    ::testing::Values(
        EndingCase{"OwnLineAndSummary", Ending({}, "ostrum-flash: installed", "{\"a\":1}"), true,
                   "ostrum-flash: installed\n", "{\"a\":1}\n", ExitCode::Success},
        EndingCase{"SummaryOnlyWithJson", Ending({}, "", "{\"a\":1}"), false, "", "",
                   ExitCode::Success},
        EndingCase{"StepLessFailureThenEndLine",
                   Ending(Failure{ExitCode::UsageOrFile, "", 0, "the folder is gone"},
                          "ostrum-flash: watch ended after run 2", ""),
                   true,
                   "ostrum-flash: watch failed: the folder is gone\n"
                   "ostrum-flash: watch ended after run 2\n",
                   "", ExitCode::UsageOrFile},
        EndingCase{"ToldFailureGivesItsCodeAlone",
                   Ending(Told(ExitCode::PortUnavailable), "ostrum-flash: watch ended", ""), true,
                   "ostrum-flash: watch ended\n", "", ExitCode::PortUnavailable}));

} // namespace
