/* Resource numbers shared by the windowed samples: every one of them is the
   same generated skeleton, so they all use the same numbers. */
#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_APP 107
#define IDI_SMALL 108
#define IDC_APP 109
#define IDC_MYICON 2
#define IDC_STATIC -1

#ifdef RC_INVOKED
/* Styles the resource scripts use; the compiler's headers are not read. */
#define DS_MODALFRAME 0x80L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define SS_NOPREFIX 0x80L
#ifndef IDOK
#define IDOK 1
#endif
#endif
