// Layer II bit allocation and quantisation classes (generated into MP3_Layer2Tables.cpp).
#pragma once

struct MP3_Layer2Class {
    int levels;
    int bits;          // bits per code word (one code word holds three samples when grouped)
    bool grouped;
    float c;           // requantisation constants: s'' = C * (s''' + D)
    float d;
};

struct MP3_Layer2AllocRow {
    int nbal;          // bits of the allocation code
    signed char class_of_code[16];   // class index for each allocation code, -1 = not transmitted
};

struct MP3_Layer2AllocTable {
    unsigned sblimit;
    MP3_Layer2AllocRow rows[30];
};

extern const MP3_Layer2Class kLayer2Classes[17];
extern const MP3_Layer2AllocTable kLayer2AllocB2a;   // 48 kHz, or 44.1 / 32 kHz at 56..80 kbit/s per channel
extern const MP3_Layer2AllocTable kLayer2AllocB2b;   // 44.1 / 32 kHz at 96..192 kbit/s per channel
extern const MP3_Layer2AllocTable kLayer2AllocB2c;   // 44.1 / 48 kHz at 32..48 kbit/s per channel
extern const MP3_Layer2AllocTable kLayer2AllocB2d;   // 32 kHz at 32..48 kbit/s per channel
extern const MP3_Layer2AllocTable kLayer2AllocLsf;   // every MPEG-2 LSF stream
