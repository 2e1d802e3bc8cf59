#pragma once

// The words of one script line.

#include <string>
#include <vector>

namespace fpctl {

// Splits a script line into words. "..." keeps spaces and takes escapes (\n \t \xHH \" \\),
// '...' keeps everything as it is, a backslash outside quotes escapes the next character, and
// an unquoted # starts a comment. False, with *error set, for a line that does not end well.
bool tokenize(const std::string& line, std::vector<std::string>* words, std::string* error);

}  // namespace fpctl
