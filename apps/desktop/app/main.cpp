#include "run.h"

int main(int argc, char** argv) { bjw::app::run(argc, argv); }
