// A stand-in firmware for the statics test: its statics, as the test reads and writes them.
#pragma once

extern "C" {
extern int statics_fixture_initialised;  // .data, 5 in its image
extern int statics_fixture_seen;         // .bss: statics_fixture_initialised as the constructor found it
extern int statics_fixture_runs;         // .bss: constructor runs since the statics were last cleared
}
