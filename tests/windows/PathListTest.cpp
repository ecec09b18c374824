// The installer's PATH edit: its own entry added once and taken out exactly, every other entry
// kept, at any length.
#include "PathList.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

const std::wstring kFolder = L"C:\\Program Files\\Ostrum";

struct PathCase {
    const wchar_t* before;
    const wchar_t* withFolder;
    const wchar_t* withoutFolder;
};

TEST(PathList, AddsAtTheEndOnceAndTakesOutOnlyItsOwnEntry) {
    const PathCase cases[] = {
        {L"", L"C:\\Program Files\\Ostrum", L""},
        {L"C:\\a", L"C:\\a;C:\\Program Files\\Ostrum", L"C:\\a"},
        {L"C:\\a;", L"C:\\a;C:\\Program Files\\Ostrum;", L"C:\\a;"},
        {L"%SystemRoot%\\system32;;C:\\b", L"%SystemRoot%\\system32;;C:\\b;C:\\Program Files\\Ostrum",
         L"%SystemRoot%\\system32;;C:\\b"},
        // Already there, written another way: left alone by adding, taken out by removing.
        {L"C:\\a;c:\\program files\\ostrum\\;C:\\b", L"C:\\a;c:\\program files\\ostrum\\;C:\\b",
         L"C:\\a;C:\\b"},
        {L"\"C:\\Program Files\\Ostrum\";C:\\b", L"\"C:\\Program Files\\Ostrum\";C:\\b", L"C:\\b"},
        // A folder whose name only begins like ours is someone else's.
        {L"C:\\Program Files\\Ostrum Tools", L"C:\\Program Files\\Ostrum Tools;C:\\Program Files\\Ostrum",
         L"C:\\Program Files\\Ostrum Tools"},
        {L"C:\\", L"C:\\;C:\\Program Files\\Ostrum", L"C:\\"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "PATH " << std::string(c.before, c.before + std::wcslen(c.before)));
        EXPECT_EQ(path_list::WithFolder(c.before, kFolder), c.withFolder);
        EXPECT_EQ(path_list::WithoutFolder(c.before, kFolder), c.withoutFolder);
        EXPECT_EQ(path_list::WithoutFolder(path_list::WithFolder(c.before, kFolder), kFolder),
                  c.withoutFolder);
    }
}

TEST(PathList, KeepsAPathOfManyThousandCharactersWhole) {
    std::wstring path = L"%SystemRoot%\\system32";
    for (int i = 0; path.size() < 30000; ++i) {
        path += L";D:\\tools\\a-folder-with-a-long-name-" + std::to_wstring(i);
    }
    const std::wstring added = path_list::WithFolder(path, kFolder);
    EXPECT_EQ(added, path + L";" + kFolder);
    EXPECT_TRUE(path_list::Contains(added, kFolder));
    EXPECT_EQ(path_list::WithoutFolder(added, kFolder), path);
}

} // namespace
