// Linked into each privileged program: the caller's environment is gone
// before any code of a library runs. The dynamic linker calls the program's
// .preinit_array before the constructors of its libraries, and libnl's read
// NLDBG and NLSYSCONFDIR (a file there) while this process already holds its
// capability. main clears the environment again for good measure.

namespace {

// The environment array glibc's own environ points into: emptied in place.
void forgetEnvironment(int, char**, char** environment) {
    if (environment != nullptr)
        environment[0] = nullptr;
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const earlyClearing)(int, char**, char**) = forgetEnvironment;

} // namespace
