# Build steps of tests/host beyond its test program (included by tests/CMakeLists.txt).

# `make monitor` without a board: exit 1 with a message that says what to connect. The kernel's
# device tree is replaced by an empty one, so a board plugged into this machine does not count.
add_test(NAME host.monitor_without_a_board
  COMMAND bash -c "out=$(NETLAMP_SYSFS=/nonexistent PORT= \"$0\" 2>&1); rc=$?; echo \"$out\"; \
                   [ $rc -eq 1 ] && grep -q 'no board found: connect the NUCLEO-L053R8' <<<\"$out\""
          ${CMAKE_SOURCE_DIR}/tools/monitor)
set_tests_properties(host.monitor_without_a_board PROPERTIES LABELS host)

