// rfplanted.dll, built beside driver_wine_check.exe: a DLL in the program's
// own folder, as one planted there would be. The checks load it by name
// before and after the program restricts the DLL search to the system folder.
extern "C" __declspec(dllexport) int RfPlantedMarker() { return 0x5A; }
