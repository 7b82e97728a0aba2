// Name blocks are never freed: each enumeration leaves the blocks of the one
// before it in place, so that names handed out stay valid. The tests
// enumerate many times, so the leak checker is told that these are meant.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:drivercap::enumerate_adapters\n";
}
