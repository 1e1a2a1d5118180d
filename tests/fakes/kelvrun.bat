@echo off
rem Windows twin of the stand-in engine (found by cmd.exe through WINEPATH).
rem It only records the call and gives the chosen status; it makes no block
rem directories. Knobs: KELVRUN_FAKE_LOG (one line per call:
rem "cwd=<cd> arg=[<first argument>]"), KELVRUN_FAKE_STATUS (exit status, default 0).
if not "%KELVRUN_FAKE_LOG%"=="" echo cwd=%CD% arg=[%~1]>>"%KELVRUN_FAKE_LOG%"
if "%KELVRUN_FAKE_STATUS%"=="" exit /b 0
exit /b %KELVRUN_FAKE_STATUS%
