// Marks what the shared runtime library exports. Extension modules are built
// with hidden visibility, so without this their references to the runtime
// would bind to nothing.
#pragma once

#define VELMORA_RUNTIME_API __attribute__((visibility("default")))
