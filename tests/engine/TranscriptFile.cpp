/*
 * Reads a transcript text file line by line into an ExpectedTraffic. Each line loses everything
 * from its first '#', is split at ';' into statements, and each statement is split at spaces into
 * a verb and its arguments, which Statement turns into calls on the ExpectedTraffic in file order.
 * Bytes and opcodes are read as hex, counts and progress values as decimal, and file[a:b] copies
 * bytes a up to b of the given buffer. A statement that throws is caught on its own, so the
 * statements after it are still read.
 */
#include "TranscriptFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace enginetest {

namespace {

// Strips spaces and tabs from both ends, and an all-blank string gives an empty one: " ab\t" has
// first 1 and last 2, so substr(1, 2) gives "ab".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Each part is trimmed. Two separators in a row give an empty part, which callers drop: "a;;b"
// gives "a", "", "b".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        parts.push_back(Trim(part));
    }
    return parts;
}

// std::stoul throws on a token that does not start with a hex digit, and the cast keeps only the
// low byte of a larger value.
std::uint8_t HexByte(const std::string& token) {
    return static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
}

// "file[a:b]" or a hex byte.
void AppendItem(const std::string& item, const Bytes& file, Bytes& out) {
    // rfind(..., 0) == 0 is a prefix test. For "file[4:8]" the colon is at 6, so from is 4; stoul
    // reads "8]" up to the bracket, so to is 8, and four bytes are appended.
    if (item.rfind("file[", 0) == 0) {
        const std::size_t colon = item.find(':');
        const std::size_t from = std::stoul(item.substr(5, colon - 5));
        const std::size_t to = std::stoul(item.substr(colon + 1));
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                   file.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
        out.push_back(HexByte(item));
    }
}

// The status frame's ready condition, by its opcode.
void Poll(ExpectedTraffic& expected, std::uint8_t opcode, std::optional<std::int32_t> progress) {
    // Each call passes a mask and the value that the masked status byte must equal.
    if (opcode == 0x05) {
        expected.Poll(opcode, 0x01, 0x00, progress);  // serial NOR: bit 0 clear
    } else {
        expected.Poll(opcode, 0x80, 0x80, progress);  // DataFlash: bit 7 set
    }
}

void Statement(const std::string& text, const Bytes& file, ExpectedTraffic& expected) {
    std::vector<std::string> words = Split(text, ' ');
    // Drops the empty words that repeated spaces leave, so words[0] is always the verb.
    std::erase(words, std::string());
    const std::string& verb = words.at(0);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (verb == "dir") {
        // Only the word "in" gives 1; any other word gives 0.
        expected.Packet(packet::Direction(1, HexByte(args.at(0)), args.at(1) == "in" ? 1 : 0));
    } else if (verb == "level") {
        expected.Packet(packet::Level(1, HexByte(args.at(0)), args.at(1) == "high" ? 1 : 0));
    } else if (verb == "spi-open") {
        expected.Packet(packet::OpenSpi());
    } else if (verb == "select") {
        expected.Reselect();
    } else if (verb == "deselect") {
        expected.Deselect();
    } else if (verb == "byte" || verb == "frame") {
        // A frame wraps its bytes in a select and a deselect; "byte" writes them inside whatever
        // selection is current.
        if (verb == "frame") {
            expected.Reselect();
        }
        for (const std::string& byte : args) {
            expected.WriteByte(HexByte(byte));
        }
        if (verb == "frame") {
            expected.Deselect();
        }
    } else if (verb == "write") {
        Bytes data;
        for (const std::string& item : args) {
            AppendItem(item, file, data);
        }
        expected.Write(data);
    } else if (verb == "read") {
        expected.Read(static_cast<std::uint8_t>(std::stoul(args.at(0))));
    } else if (verb == "poll") {
        std::optional<std::int32_t> progress;
        // "poll 05 progress 32" expects progress 32; any other argument count means no progress is
        // expected.
        if (args.size() == 3 && args[1] == "progress") {
            progress = std::stoi(args[2]);
        }
        Poll(expected, HexByte(args.at(0)), progress);
    } else if (verb == "range") {
        expected.Notify(RangeNote(std::stoi(args.at(0))));
    } else if (verb == "progress") {
        expected.Notify(ProgressNote(std::stoi(args.at(0))));
    } else if (verb == "events") {
        expected.Notify(EventsNote());
    } else if (verb == "log") {
        // The statement is trimmed and starts with its verb, so the first "log" found is the verb;
        // the rest is widened one byte per character.
        const std::string line = Trim(text.substr(text.find("log") + 3));
        expected.Notify(LogNote(std::wstring(line.begin(), line.end())));
    } else {
        // An unknown verb fails the test without throwing, and the statements after it are still
        // read.
        ADD_FAILURE() << "unknown statement: " << text;
    }
}

}  // namespace

ExpectedTraffic ReadTranscriptFile(const std::filesystem::path& path, const Bytes& file) {
    ExpectedTraffic expected;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return expected;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Comments are cut before the split, so a '#' ends every statement after it on that line.
        line = line.substr(0, line.find('#'));
        for (const std::string& statement : Split(line, ';')) {
            // Blank lines and ";;" give empty statements, which are skipped.
            if (statement.empty()) {
                continue;
            }
            try {
                Statement(statement, file, expected);
            } catch (const std::exception& error) {
                ADD_FAILURE() << path.filename() << ":" << number << ": cannot read \""
                              << statement << "\": " << error.what();
            }
        }
    }
    return expected;
}

}  // namespace enginetest
