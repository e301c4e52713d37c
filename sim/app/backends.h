// The CPU back end netlamp-sim runs the firmware on, as the options choose.
#pragma once

#include <memory>
#include <string>

#include "sim/app/options.h"
#include "sim/board/board.h"
#include "sim/core/backend.h"

namespace sim::app {

// The image netlamp-sim runs without --image: the build's (NETLAMP_IMAGE) for the program in
// the build tree, PREFIX/share/netlamp/netlamp.elf for one installed in PREFIX/bin.
std::string default_image();

// nullptr with `error` set when the chosen back end cannot run.
std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error);

}  // namespace sim::app
