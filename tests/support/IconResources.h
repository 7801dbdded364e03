// Takes the program's icon resources out of the resource system and puts them back, to
// show what a window does when a resource is missing.
#pragma once

namespace corvana::test {

void unregisterIconResources();
void registerIconResources();

} // namespace corvana::test
