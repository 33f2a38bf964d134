// A windowed program that carries the Windows resources of tarnwell.exe, so
// scripts/test-windows can read them back with wrestool.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
