/*
 * Hands the string vector an item handler whose slots hold pairs.
 */
#include "containers/JXWideStringCardinalVector.h"

TJXWideStringCardinalVector::TJXWideStringCardinalVector()
    : TJXWideStringVector(WideStringCardinalItemHandler()) {}
