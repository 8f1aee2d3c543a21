/* WinMain that loads its two strings into global buffers and returns. */
#include <windows.h>
#include <tchar.h>
#include "skeleton_resource.h"

#define MAX_LOADSTRING 100

TCHAR szTitle[MAX_LOADSTRING];
TCHAR szWindowClass[MAX_LOADSTRING];

int APIENTRY _tWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow)
{
    LoadString(hInstance, IDS_APP_TITLE, szTitle, MAX_LOADSTRING);
    LoadString(hInstance, IDC_APP, szWindowClass, MAX_LOADSTRING);
    return 0;
}
