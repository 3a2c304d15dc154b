// Shell-style pattern matching: '?', '*', character classes and '\'.
#include <telvo/glob.h>

/*
 * '*' backtracks only to the last star seen: every later star supersedes
 * it, and a match of what follows can always be moved right.
 */
extern "C" bool glob_match(const char *pat, const char *str)
{
	const char *back_pat = nullptr, *back_str = nullptr;

	for (;;) {
		unsigned char c = *str++;
		unsigned char d = *pat++;

		switch (d) {
		case '?':
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0')
				return true;
			back_pat = pat;
			back_str = --str;
			break;
		case '[': {
			// A class stands for one character, never for the end.
			if (c == '\0')
				return false;
			// Members are single characters and ranges a-b; a leading '!'
			// inverts; ']' may be the first member; '-' is literal first or
			// last. Without a closing ']' the '[' is an ordinary character.
			bool match = false, inverted = *pat == '!';
			const char *cls = pat + inverted;
			unsigned char a = *cls++;

			do {
				unsigned char b = a;
				if (a == '\0')
					goto literal;
				if (cls[0] == '-' && cls[1] != ']') {
					b = cls[1];
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= a <= c && c <= b;
			} while ((a = *cls++) != ']');

			if (match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = *pat;
			if (d)
				pat++;
			[[fallthrough]];
		default:
		literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
		backtrack:
			if (c == '\0' || !back_pat)
				return false;
			pat = back_pat;
			str = ++back_str;
			break;
		}
	}
}
