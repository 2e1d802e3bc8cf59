/*
 * Splits a line in one pass from left to right. tokenize owns the index and hands each backslash
 * outside single quotes to unescape, which moves the same index past the escape. After a failure,
 * *words may still hold the words completed before it.
 */
#include "script.h"

namespace fpctl {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One escape inside double quotes or outside quotes, at line[*i] just past the backslash.
bool unescape(const std::string& line, size_t* i, std::string* word, std::string* error) {
    if (*i >= line.size()) {
        *error = "a backslash ends the line";
        return false;
    }
    const char c = line[(*i)++];
    switch (c) {
        case 'n':
            *word += '\n';
            return true;
        case 't':
            *word += '\t';
            return true;
        // Appends a real NUL byte and reads no further digits, so \012 gives NUL, '1' and '2'.
        case '0':
            *word += '\0';
            return true;
        case 'x': {
            // A digit beyond the end of the line counts as -1, so a short escape fails instead of
            // reading past the end. \x41 gives 4 << 4 | 1 = 65, the letter A.
            const int high = *i < line.size() ? hexValue(line[*i]) : -1;
            const int low = *i + 1 < line.size() ? hexValue(line[*i + 1]) : -1;
            if (high < 0 || low < 0) {
                *error = "\\x needs two hex digits";
                return false;
            }
            *word += static_cast<char>(high << 4 | low);
            *i += 2;
            return true;
        }
        default:
            *word += c;  // \\, \", \', \# and \<space> stand for themselves
            return true;
    }
}

}  // namespace

bool tokenize(const std::string& line, std::vector<std::string>* words, std::string* error) {
    words->clear();
    size_t i = 0;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (i < line.size()) {
        if (isSpace(line[i])) {
            ++i;
            continue;
        }
        // Tested only where a word would begin, so a#b stays one word.
        if (line[i] == '#') return true;
        std::string word;
        // Quotes don't end a word, they only switch how it is read: a"b c"d becomes the single
        // word "ab cd", and "" alone gives an empty word.
        while (i < line.size() && !isSpace(line[i])) {
            const char c = line[i++];
            if (c == '\\') {
                if (!unescape(line, &i, &word, error)) return false;
            } else if (c == '\'') {
                // No escapes apply here, so the next single quote always closes the text.
                const size_t close = line.find('\'', i);
                if (close == std::string::npos) {
                    *error = "unterminated quote";
                    return false;
                }
                word += line.substr(i, close - i);
                i = close + 1;
            } else if (c == '"') {
                for (;;) {
                    if (i >= line.size()) {
                        *error = "unterminated quote";
                        return false;
                    }
                    const char inner = line[i++];
                    if (inner == '"') break;
                    if (inner != '\\') {
                        word += inner;
                    } else if (!unescape(line, &i, &word, error)) {
                        return false;
                    }
                }
            } else {
                word += c;
            }
        }
        words->push_back(std::move(word));
    }
    return true;
}

}  // namespace fpctl
