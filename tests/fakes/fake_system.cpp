#include "fakes/fake_system.h"
