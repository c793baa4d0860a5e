/*
 * Runs the monitor and passes its result on as exit status.
 */
#include "monitor/run.h"

int main() { return monitor::run(); }
