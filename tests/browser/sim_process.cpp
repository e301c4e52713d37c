// netlamp-sim as a child process and its loopback clients, shared with the end-to-end tests.
#include "e2e/sim_process.cpp"
