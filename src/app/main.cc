/*
 * Hands over to RunProgram, whose result becomes the process's exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return ferrova::RunProgram(argc, argv); }
