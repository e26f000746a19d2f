/*
 * Ends the process through platform_exit, which also tries to remove the link directory.
 */
#include "run/driver.h"
#include "run/platform.h"

int main(int argc, char** argv)
{
    platform_exit(run(argc, argv));
}
