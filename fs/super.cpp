/*
 * Superblocks.
 *
 * TODO: superblocks and their shutdown (subsystem 13); nothing is mounted
 * yet, so there is nothing to kill.
 */
#include <telvo/fs.h>

extern "C" void kill_litter_super(struct super_block *sb) {}
