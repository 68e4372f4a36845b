#pragma once

namespace Platform {
namespace Rtti {

// The C++ runtime answers a dynamic cast by walking the class hierarchy and comparing type
// names as strings, every time. A library that casts its own objects in its inner loops (the
// XML parser's tree does so for every node it links) spends more time there than on its real
// work. Once the library holding `address` is registered, casts of objects whose classes it
// defines are answered from a small per-thread cache after the first one: the answer depends
// only on the object's virtual table, the two types and the runtime's hint, all of which the
// cache compares. The library must stay loaded for the rest of the process (one the program
// links against, never one it opens and closes itself). Returns false when the address lies in
// no loaded object; casts then go to the runtime as before. Only one library is ever
// registered: a later call is true only for that same library.
bool cacheCastsOfLibraryContaining(const void* address);

}  // namespace Rtti
}  // namespace Platform
