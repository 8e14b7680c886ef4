// The library's entry point. Loading the library runs only static
// initialisation; there is nothing to set up or tear down here, so this file
// holds no code of its own. The exported functions live in exports.cpp.
