/* WinMain that loads its strings into global buffers and translates one
   accelerator on a message that was never filled in: what the decompiler
   sees is a call with the address of an uninitialised local and a return of
   one of its fields. */
#include <windows.h>
#include <tchar.h>
#include "skeleton_resource.h"

#define MAX_LOADSTRING 100

TCHAR szTitle[MAX_LOADSTRING];
TCHAR szWindowClass[MAX_LOADSTRING];

int APIENTRY _tWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow)
{
    MSG msg;
    HACCEL hAccelTable;

    LoadString(hInstance, IDS_APP_TITLE, szTitle, MAX_LOADSTRING);
    LoadString(hInstance, IDC_APP, szWindowClass, MAX_LOADSTRING);
    hAccelTable = LoadAccelerators(hInstance, MAKEINTRESOURCE(IDC_APP));
    TranslateAccelerator(msg.hwnd, hAccelTable, &msg);
    return (int)msg.wParam;
}
