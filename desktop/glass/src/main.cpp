/*
 * Hands the whole program to glass::run; main itself then returns 0.
 */
#include "app.h"

int main() { glass::run(); }
