// The CPU back end netlamp-sim runs the firmware on, as the options choose.
#pragma once

#include <memory>
#include <string>

#include "sim/app/options.h"
#include "sim/board/board.h"
#include "sim/core/backend.h"

namespace sim::app {

// nullptr with `error` set when the chosen back end cannot run.
std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error);

}  // namespace sim::app
