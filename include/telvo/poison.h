#pragma once
// Values stored into unlinked list entries: never-mapped addresses, so that
// use after removal faults and is recognisable in a report.
#define LIST_POISON1 ((void *)0x100)
#define LIST_POISON2 ((void *)0x122)
// Written over freed pages when page poisoning is on.
#define PAGE_POISON 0xaa
