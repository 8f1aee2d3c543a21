/* Generic-text mappings of the samples: one source builds as an ANSI or a
   Unicode program depending on _UNICODE. */
#ifndef SAMPLES_TCHAR_H
#define SAMPLES_TCHAR_H
#ifdef _UNICODE
#define _T(x) L##x
#define _tWinMain wWinMain
#define _tmain wmain
#else
#define _T(x) x
#define _tWinMain WinMain
#define _tmain main
#endif
#endif
