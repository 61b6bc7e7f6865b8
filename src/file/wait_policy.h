// How every retry of the replace waits, its limits written once: a pause of
// PAUSE_MS between two tries, and each wait's most tries.
#ifndef VCHECK_FILE_WAIT_POLICY_H
#define VCHECK_FILE_WAIT_POLICY_H

namespace vcheck {

constexpr int PAUSE_MS = 50;
// A module that another program keeps open, at the check's open and at the
// rename over it: 2 seconds.
constexpr int KEPT_OPEN_TRIES = 40;
// Another installer's replace of the same module: 30 seconds.
constexpr int LOCK_TRIES = 600;
// A lock whose names change under each look (its holder removing it, or
// linking it in), before a name that stays is taken for a stranger's.
constexpr int CHANGING_TRIES = 20;

// The pause between two tries.
void pause_briefly();

}  // namespace vcheck

#endif
