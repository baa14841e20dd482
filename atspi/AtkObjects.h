#pragma once

// The GObject types behind AtkTree: one ATK object per element, implementing only the ATK
// interfaces the element needs (a button has Action, a progress bar Value, a status line
// Text, a window Window), and the application object above the windows.

#include "AccessibleTree.h"

#include <atk/atk.h>

namespace atspi
{

class AtkTree;

// Which optional ATK interfaces an element's object implements.
enum InterfaceBits : unsigned
{
    actionInterface = 1u << 0,
    valueInterface = 1u << 1,
    textInterface = 1u << 2,
    windowInterface = 1u << 3
};

unsigned interfacesFor (const NodeInfo& info);
AtkRole atkRoleFor (Role role);

// A new object for `node` (one reference, the caller's). The tree must outlive it or call
// detachObject first.
AtkObject* createNodeObject (AtkTree& tree, NodeId node, unsigned interfaces);
AtkObject* createApplicationObject (AtkTree& tree, const char* name);
// A new object whose element is named by the object's own address, for elements the tree makes
// itself (no framework's element has that address).
AtkObject* createSelfNamedObject (AtkTree& tree);
NodeId nodeOf (AtkObject* object);
// Leaves the object without a tree: from then on it answers as a defunct object.
void detachObject (AtkObject* object);

} // namespace atspi
