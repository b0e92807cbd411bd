// Checks the direction of includes across the C++ tree; run by ctest over the project root.
//
//   ovtools-include-layers <project root>
#include <iostream>

#include "include_layers.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ovtools-include-layers <project root>\n";
    return 2;
  }
  return layering::report(layering::check_tree(argv[1]), std::cout);
}
