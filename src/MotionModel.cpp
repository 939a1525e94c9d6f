#include "MotionModel.h"

// No motion model is built in yet: callers treat null as "no model".
MotionModel* createMotionModel() { return nullptr; }
