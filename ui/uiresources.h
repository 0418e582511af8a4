#pragma once

// The user interface's images live in a static library, whose resource data the linker keeps only
// when something asks for it; every window that shows an image calls this first.
namespace UiResources {
void ensureLoaded();
}
