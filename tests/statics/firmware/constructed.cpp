// A stand-in firmware with a constructor, linked for the virtual board as the firmware is.
#include "statics/firmware/constructed.h"

int statics_fixture_initialised = 5;
int statics_fixture_seen;
int statics_fixture_runs;

namespace {

struct Recorder {
  Recorder() {
    statics_fixture_seen = statics_fixture_initialised;
    ++statics_fixture_runs;
  }
};

Recorder recorder;

}  // namespace
