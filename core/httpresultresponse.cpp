#include "core/httpresultresponse.h"
