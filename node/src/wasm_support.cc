// What the WebAssembly build needs from its C library beyond what WASI's
// provides. Built into wasm/brivel.wasm only.
#include <cstddef>

// Registers the destructor of a thread-local object, to run when its thread
// ends. The module's one thread lives as long as the instance, and its
// memory goes with the instance: there is never anything to run, as for
// the module's static objects.
extern "C" int __cxa_thread_atexit(void (*)(void*), void*, void*) { return 0; }
