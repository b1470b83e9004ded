#include "../secret.txt"
#include "/etc/passwd"
#include "lib/deep.fxh"
#include "C:\\x"
#include <common.fxh>
#include "missing.fxh"
