/*
 * Starts the patcher and returns startUp's result as the exit code.
 */
#include "patcher/startup.hpp"

int main() { return patcher::startUp(); }
