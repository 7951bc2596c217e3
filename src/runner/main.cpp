#include "main.h"
#include "runner.h"

int main(int argc, char** argv) { return runProgram(argc, argv, &appMain); }
