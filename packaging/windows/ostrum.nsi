; The Windows installer, made by scripts/build-windows with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DHELPER=<ostrum-path-entry.exe>
;            -DICON=<ostrum-config.ico> -DOUTFILE=<setup.exe> [-DCOMPRESSOR=zlib] ostrum.nsi
; A 64-bit, per-machine install into Program Files: both programs, the README's Windows section
; and the licences; Start-menu shortcuts for the window and for a command prompt in the install
; folder; the uninstaller and its entry under installed apps; the install folder on the system
; PATH unless the user unticks it. /S installs and uninstalls silently.
; Installing over an earlier install uses its folder and replaces its files; the uninstaller
; removes each file, shortcut and registry entry the installer made, and no other.
Unicode true
Target amd64-unicode
!ifdef COMPRESSOR ; a quicker one for test builds
SetCompressor ${COMPRESSOR}
!else
SetCompressor /SOLID lzma
!endif
RequestExecutionLevel admin
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "Ostrum V2 FPGA Configuration Tool"
!define PUBLISHER "the Ostrum developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostrum"
!define MENU_FOLDER "$SMPROGRAMS\Ostrum"
!define WINDOW_SHORTCUT "${MENU_FOLDER}\${PRODUCT}.lnk"
!define PROMPT_SHORTCUT "${MENU_FOLDER}\Ostrum command prompt.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ostrum"
; An earlier install's folder, so that installing again upgrades it in place (/D= still wins).
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}, MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}: the window (ostrum-config) that loads a configuration into the flash of an Ostrum V2 board, and the command line (ostrum-flash).$\r$\n$\r$\nAn earlier install is upgraded in place.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The files the install folder receives; the uninstaller deletes exactly these.
!macro OstrumFiles action
    !insertmacro ${action} "ostrum-config.exe"
    !insertmacro ${action} "ostrum-flash.exe"
    !insertmacro ${action} "README-Windows.txt"
    !insertmacro ${action} "LICENSE.txt"
    !insertmacro ${action} "COPYRIGHT.txt"
!macroend
!macro InstallFile name
    File "${STAGE}\${name}"
!macroend
!macro DeleteFile name
    Delete "$INSTDIR\${name}"
!macroend

; The PATH is changed by a helper program: makensis's strings stop at 1,024 characters and a
; longer PATH would be cut. Exit codes: 0 changed, 3 nothing to change, 1 failed.
!macro EditPath verb result
    InitPluginsDir
    File "/oname=$PLUGINSDIR\ostrum-path-entry.exe" "${HELPER}"
    ExecWait '"$PLUGINSDIR\ostrum-path-entry.exe" ${verb} "$INSTDIR"' ${result}
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "!${PRODUCT}" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    !insertmacro OstrumFiles InstallFile
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; Shortcuts start in the install folder: the prompt's ostrum-flash is at hand there even
    ; without the PATH entry.
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${WINDOW_SHORTCUT}" "$INSTDIR\ostrum-config.exe" "" "$INSTDIR\ostrum-config.exe" 0
    CreateShortcut "${PROMPT_SHORTCUT}" "$SYSDIR\cmd.exe" '/k ostrum-flash --version' "$SYSDIR\cmd.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostrum-config.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; On by default. The entry is recorded as ours only when this installer added it, so that the
; uninstaller never takes out an entry the user had made.
Section "Add the install folder to the system PATH (ostrum-flash in any command prompt)" SectionPath
    !insertmacro EditPath add $0
    ${If} $0 == 0
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "PathEntryAdded" 1
        DetailPrint "Added $INSTDIR to the system PATH"
    ${ElseIf} $0 == 3
        DetailPrint "$INSTDIR is already on the system PATH"
    ${Else}
        DetailPrint "The system PATH could not be changed; it is as it was"
    ${EndIf}
SectionEnd

; Unticked on an upgrade: the entry an earlier install added goes.
Function .onInstSuccess
    ${IfNot} ${SectionIsSelected} ${SectionPath}
        Call RemoveOwnPathEntry
    ${EndIf}
FunctionEnd

!macro RemoveOwnPathEntry prefix
Function ${prefix}RemoveOwnPathEntry
    ClearErrors
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "PathEntryAdded"
    ${If} ${Errors}
    ${OrIf} $0 != 1
        Return
    ${EndIf}
    !insertmacro EditPath remove $0
    ${If} $0 == 1
        DetailPrint "The system PATH could not be changed; $INSTDIR stays on it"
        Return
    ${EndIf}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "PathEntryAdded"
    DetailPrint "Removed $INSTDIR from the system PATH"
FunctionEnd
!macroend
!insertmacro RemoveOwnPathEntry ""
!insertmacro RemoveOwnPathEntry "un."

Section "Uninstall"
    Call un.RemoveOwnPathEntry
    Delete "${WINDOW_SHORTCUT}"
    Delete "${PROMPT_SHORTCUT}"
    RMDir "${MENU_FOLDER}"
    !insertmacro OstrumFiles DeleteFile
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR" ; only when empty: files the user put there stay
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
