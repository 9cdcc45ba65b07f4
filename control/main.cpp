/*
 * Hands the arguments to RunProgram, which never returns here.
 */
#include "control/startup.h"

int main(int argc, char** argv) {
  tagomat::RunProgram(argc, argv);
}
