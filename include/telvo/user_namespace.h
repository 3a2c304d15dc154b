#pragma once
/*
 * User namespaces.
 * TODO: nested namespaces with their id maps, owners and counts; until
 * processes get namespaces of their own only the initial one exists, and
 * it maps every id to itself.
 */
#include <telvo/types.h>

struct user_namespace {
	int level; // 0 for the initial namespace
};

extern "C" {
extern struct user_namespace init_user_ns;
}
