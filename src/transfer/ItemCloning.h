// Walking and copying board items for the clipboard, duplication and group handling.
#pragma once

#include <vector>

class GroupItem;
class MovableImageItem;

// Appends every board item inside the group, descending into nested groups.
void collectGroupImages(GroupItem *group, std::vector<MovableImageItem *> &out);
