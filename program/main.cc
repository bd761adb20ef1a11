// The QUILMAR desktop client's entry point. It reads no arguments and no
// environment; everything it needs is compiled in.
#include "program/startup.h"

int main() { quilmar::start(); }
