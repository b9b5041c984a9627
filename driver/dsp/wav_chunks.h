// A look at a RIFF WAVE file's chunks before a sample reader gets it. Control side: reads the
// file's headers, allocates little.
#pragma once

#include <string>

namespace quillon {

// Whether every chunk before the samples, and every sub-chunk of a LIST chunk, lies within the
// file: a reader that trusts a damaged size walks through gigabytes that are not there. Returns
// what is wrong ("chunk \"LIST\" at byte 60 runs past the end of the file"), or an empty text
// when the file may be read, or is no RIFF WAVE file at all (its reader then says so).
std::string damagedWavChunk(const std::string& path);

}  // namespace quillon
