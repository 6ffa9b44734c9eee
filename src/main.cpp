/*
 * Hands the command line to execute and returns its result.
 */
#include "cmd/execute.h"

int main(int argc, char** argv) { return brenvik::cmd::execute(argc, argv); }
