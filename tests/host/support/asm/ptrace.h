#pragma once
// Host stand-in: test tasks have no saved user registers.
