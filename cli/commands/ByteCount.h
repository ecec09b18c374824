// --length N: a count of bytes as people write flash sizes.
#pragma once

#include <string>

// "64K" is 65,536 bytes and "1M" 1,048,576: the value becomes the plain number; a value that is
// no count gives the usage error's words (else "").
std::string BytesWithSuffix(std::string& value);
