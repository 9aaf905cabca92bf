// An empty root for the worker: no path it can name leads to a file.
#pragma once

// Moves the process into a user and mount namespace of its own, with an
// empty, read-only directory as its root, so that the calls the filter lets take
// a path (stat with AT_EMPTY_PATH, whose path the filter cannot read) find
// nothing. The process must have one thread. Returns 0, or the errno of the
// step the kernel refused (unprivileged user namespaces turned off, or the
// process already confined by a container that forbids them); the process
// then keeps the root it had.
int enter_empty_root();
