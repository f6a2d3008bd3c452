// Avatars: 32 ready-made identities that persons of kind 16 take, and their
// used state in the savegame.
#include <cstring>
#include <vector>

#include "ch_rnd.h"
#include "gm_intern.h"
#include "ls.h"
#include "vfs.h"

// The game's own avatars: code, first and family name, talents, desires
// (value, rate, limit; the rate is set when an avatar is taken), profession,
// sex, confession, character model, portrait offset, used.
Avatar av_Avatare[32] = {
    {0x48414B45,  // "HAKE"
     "Hans", "Kesselring",
     {105, 168, 63, 63, 63},
     {{100.0f, 0.0f, 900.0f}, {153.0f, 0.0f, 901.0f}, {206.0f, 0.0f, 902.0f}, {259.0f, 0.0f, 903.0f}, {312.0f, 0.0f, 904.0f},
      {365.0f, 0.0f, 905.0f}, {418.0f, 0.0f, 906.0f}, {471.0f, 0.0f, 907.0f}, {124.0f, 0.0f, 908.0f}, {177.0f, 0.0f, 909.0f},
      {230.0f, 0.0f, 900.0f}, {283.0f, 0.0f, 901.0f}, {336.0f, 0.0f, 902.0f}, {16.0f, 0.0f, 903.0f}},
     47, 0, 0, "arbeiter_MANN", 0, 0},
    {0x4B4F484F,  // "KOHO"
     "Konrad", "Holzapfel",
     {63, 63, 105, 63, 168},
     {{137.0f, 0.0f, 901.0f}, {190.0f, 0.0f, 902.0f}, {243.0f, 0.0f, 903.0f}, {296.0f, 0.0f, 904.0f}, {349.0f, 0.0f, 905.0f},
      {402.0f, 0.0f, 906.0f}, {455.0f, 0.0f, 907.0f}, {108.0f, 0.0f, 908.0f}, {161.0f, 0.0f, 909.0f}, {214.0f, 0.0f, 900.0f},
      {267.0f, 0.0f, 901.0f}, {320.0f, 0.0f, 902.0f}, {373.0f, 0.0f, 903.0f}, {17.0f, 0.0f, 904.0f}},
     8, 0, 1, "buerger3_DICKER", 1, 0},
    {0x48455345,  // "HESE"
     "Heinrich", "Seiler",
     {168, 105, 63, 63, 63},
     {{174.0f, 0.0f, 902.0f}, {227.0f, 0.0f, 903.0f}, {280.0f, 0.0f, 904.0f}, {333.0f, 0.0f, 905.0f}, {386.0f, 0.0f, 906.0f},
      {439.0f, 0.0f, 907.0f}, {492.0f, 0.0f, 908.0f}, {145.0f, 0.0f, 909.0f}, {198.0f, 0.0f, 900.0f}, {251.0f, 0.0f, 901.0f},
      {304.0f, 0.0f, 902.0f}, {357.0f, 0.0f, 903.0f}, {410.0f, 0.0f, 904.0f}, {18.0f, 0.0f, 905.0f}},
     20, 0, 0, "bauer_MANN2", 2, 0},
    {0x554C564F,  // "ULVO"
     "Ulrich", "Vogt",
     {63, 63, 105, 168, 63},
     {{211.0f, 0.0f, 903.0f}, {264.0f, 0.0f, 904.0f}, {317.0f, 0.0f, 905.0f}, {370.0f, 0.0f, 906.0f}, {423.0f, 0.0f, 907.0f},
      {476.0f, 0.0f, 908.0f}, {129.0f, 0.0f, 909.0f}, {182.0f, 0.0f, 900.0f}, {235.0f, 0.0f, 901.0f}, {288.0f, 0.0f, 902.0f},
      {341.0f, 0.0f, 903.0f}, {394.0f, 0.0f, 904.0f}, {447.0f, 0.0f, 905.0f}, {19.0f, 0.0f, 906.0f}},
     53, 0, 0, "offizier_SOLDAT", 3, 0},
    {0x4A415046,  // "JAPF"
     "Jakob", "Pfeiffer",
     {147, 126, 63, 63, 63},
     {{248.0f, 0.0f, 904.0f}, {301.0f, 0.0f, 905.0f}, {354.0f, 0.0f, 906.0f}, {407.0f, 0.0f, 907.0f}, {460.0f, 0.0f, 908.0f},
      {113.0f, 0.0f, 909.0f}, {166.0f, 0.0f, 900.0f}, {219.0f, 0.0f, 901.0f}, {272.0f, 0.0f, 902.0f}, {325.0f, 0.0f, 903.0f},
      {378.0f, 0.0f, 904.0f}, {431.0f, 0.0f, 905.0f}, {484.0f, 0.0f, 906.0f}, {20.0f, 0.0f, 907.0f}},
     71, 0, 1, "wirt2_DICKER", 4, 0},
    {0x42455354,  // "BEST"
     "Berthold", "Steinmetz",
     {105, 168, 63, 63, 63},
     {{285.0f, 0.0f, 905.0f}, {338.0f, 0.0f, 906.0f}, {391.0f, 0.0f, 907.0f}, {444.0f, 0.0f, 908.0f}, {497.0f, 0.0f, 909.0f},
      {150.0f, 0.0f, 900.0f}, {203.0f, 0.0f, 901.0f}, {256.0f, 0.0f, 902.0f}, {309.0f, 0.0f, 903.0f}, {362.0f, 0.0f, 904.0f},
      {415.0f, 0.0f, 905.0f}, {468.0f, 0.0f, 906.0f}, {121.0f, 0.0f, 907.0f}, {21.0f, 0.0f, 908.0f}},
     35, 0, 0, "bauer_MANN2", 5, 0},
    {0x44495741,  // "DIWA"
     "Dietrich", "Wagner",
     {63, 63, 126, 63, 147},
     {{322.0f, 0.0f, 906.0f}, {375.0f, 0.0f, 907.0f}, {428.0f, 0.0f, 908.0f}, {481.0f, 0.0f, 909.0f}, {134.0f, 0.0f, 900.0f},
      {187.0f, 0.0f, 901.0f}, {240.0f, 0.0f, 902.0f}, {293.0f, 0.0f, 903.0f}, {346.0f, 0.0f, 904.0f}, {399.0f, 0.0f, 905.0f},
      {452.0f, 0.0f, 906.0f}, {105.0f, 0.0f, 907.0f}, {158.0f, 0.0f, 908.0f}, {22.0f, 0.0f, 909.0f}},
     14, 0, 1, "abt_KUTTE", 6, 0},
    {0x57495A49,  // "WIZI"
     "Wilhelm", "Zimmermann",
     {126, 147, 63, 63, 63},
     {{359.0f, 0.0f, 907.0f}, {412.0f, 0.0f, 908.0f}, {465.0f, 0.0f, 909.0f}, {118.0f, 0.0f, 900.0f}, {171.0f, 0.0f, 901.0f},
      {224.0f, 0.0f, 902.0f}, {277.0f, 0.0f, 903.0f}, {330.0f, 0.0f, 904.0f}, {383.0f, 0.0f, 905.0f}, {436.0f, 0.0f, 906.0f},
      {489.0f, 0.0f, 907.0f}, {142.0f, 0.0f, 908.0f}, {195.0f, 0.0f, 909.0f}, {23.0f, 0.0f, 900.0f}},
     59, 0, 0, "arbeiter_MANN", 7, 0},
    {0x4B554549,  // "KUEI"
     "Kunz", "Eisenhut",
     {63, 63, 168, 105, 63},
     {{396.0f, 0.0f, 908.0f}, {449.0f, 0.0f, 909.0f}, {102.0f, 0.0f, 900.0f}, {155.0f, 0.0f, 901.0f}, {208.0f, 0.0f, 902.0f},
      {261.0f, 0.0f, 903.0f}, {314.0f, 0.0f, 904.0f}, {367.0f, 0.0f, 905.0f}, {420.0f, 0.0f, 906.0f}, {473.0f, 0.0f, 907.0f},
      {126.0f, 0.0f, 908.0f}, {179.0f, 0.0f, 909.0f}, {232.0f, 0.0f, 900.0f}, {24.0f, 0.0f, 901.0f}},
     2, 0, 0, "dieb4_KUTTE", 8, 0},
    {0x414C524F,  // "ALRO"
     "Albrecht", "Rosenbaum",
     {147, 63, 63, 63, 126},
     {{433.0f, 0.0f, 909.0f}, {486.0f, 0.0f, 900.0f}, {139.0f, 0.0f, 901.0f}, {192.0f, 0.0f, 902.0f}, {245.0f, 0.0f, 903.0f},
      {298.0f, 0.0f, 904.0f}, {351.0f, 0.0f, 905.0f}, {404.0f, 0.0f, 906.0f}, {457.0f, 0.0f, 907.0f}, {110.0f, 0.0f, 908.0f},
      {163.0f, 0.0f, 909.0f}, {216.0f, 0.0f, 900.0f}, {269.0f, 0.0f, 901.0f}, {16.0f, 0.0f, 902.0f}},
     26, 0, 1, "buerger3_DICKER", 9, 0},
    {0x4C4F4841,  // "LOHA"
     "Lorenz", "Hagedorn",
     {63, 63, 105, 168, 63},
     {{470.0f, 0.0f, 900.0f}, {123.0f, 0.0f, 901.0f}, {176.0f, 0.0f, 902.0f}, {229.0f, 0.0f, 903.0f}, {282.0f, 0.0f, 904.0f},
      {335.0f, 0.0f, 905.0f}, {388.0f, 0.0f, 906.0f}, {441.0f, 0.0f, 907.0f}, {494.0f, 0.0f, 908.0f}, {147.0f, 0.0f, 909.0f},
      {200.0f, 0.0f, 900.0f}, {253.0f, 0.0f, 901.0f}, {306.0f, 0.0f, 902.0f}, {17.0f, 0.0f, 903.0f}},
     41, 0, 0, "raeubermeister_SOLDAT", 10, 0},
    {0x4D41574F,  // "MAWO"
     "Matthias", "Wolfhart",
     {105, 168, 63, 63, 63},
     {{107.0f, 0.0f, 901.0f}, {160.0f, 0.0f, 902.0f}, {213.0f, 0.0f, 903.0f}, {266.0f, 0.0f, 904.0f}, {319.0f, 0.0f, 905.0f},
      {372.0f, 0.0f, 906.0f}, {425.0f, 0.0f, 907.0f}, {478.0f, 0.0f, 908.0f}, {131.0f, 0.0f, 909.0f}, {184.0f, 0.0f, 900.0f},
      {237.0f, 0.0f, 901.0f}, {290.0f, 0.0f, 902.0f}, {343.0f, 0.0f, 903.0f}, {18.0f, 0.0f, 904.0f}},
     65, 0, 1, "arbeiter_MANN", 11, 0},
    {0x53454252,  // "SEBR"
     "Sebastian", "Brunner",
     {105, 105, 63, 84, 42},
     {{144.0f, 0.0f, 902.0f}, {197.0f, 0.0f, 903.0f}, {250.0f, 0.0f, 904.0f}, {303.0f, 0.0f, 905.0f}, {356.0f, 0.0f, 906.0f},
      {409.0f, 0.0f, 907.0f}, {462.0f, 0.0f, 908.0f}, {115.0f, 0.0f, 909.0f}, {168.0f, 0.0f, 900.0f}, {221.0f, 0.0f, 901.0f},
      {274.0f, 0.0f, 902.0f}, {327.0f, 0.0f, 903.0f}, {380.0f, 0.0f, 904.0f}, {19.0f, 0.0f, 905.0f}},
     32, 0, 0, "feldarbeiter_SOLDAT", 12, 0},
    {0x56454B45,  // "VEKE"
     "Veit", "Kettler",
     {63, 21, 63, 42, 84},
     {{181.0f, 0.0f, 903.0f}, {234.0f, 0.0f, 904.0f}, {287.0f, 0.0f, 905.0f}, {340.0f, 0.0f, 906.0f}, {393.0f, 0.0f, 907.0f},
      {446.0f, 0.0f, 908.0f}, {499.0f, 0.0f, 909.0f}, {152.0f, 0.0f, 900.0f}, {205.0f, 0.0f, 901.0f}, {258.0f, 0.0f, 902.0f},
      {311.0f, 0.0f, 903.0f}, {364.0f, 0.0f, 904.0f}, {417.0f, 0.0f, 905.0f}, {20.0f, 0.0f, 906.0f}},
     10, 0, 0, "buerger3_DICKER", 13, 0},
    {0x52554D4F,  // "RUMO"
     "Ruprecht", "Morgenstern",
     {84, 126, 63, 63, 42},
     {{218.0f, 0.0f, 904.0f}, {271.0f, 0.0f, 905.0f}, {324.0f, 0.0f, 906.0f}, {377.0f, 0.0f, 907.0f}, {430.0f, 0.0f, 908.0f},
      {483.0f, 0.0f, 909.0f}, {136.0f, 0.0f, 900.0f}, {189.0f, 0.0f, 901.0f}, {242.0f, 0.0f, 902.0f}, {295.0f, 0.0f, 903.0f},
      {348.0f, 0.0f, 904.0f}, {401.0f, 0.0f, 905.0f}, {454.0f, 0.0f, 906.0f}, {21.0f, 0.0f, 907.0f}},
     48, 0, 1, "arbeiter_MANN", 14, 0},
    {0x474F5343,  // "GOSC"
     "Gottfried", "Scheffler",
     {84, 63, 63, 21, 42},
     {{255.0f, 0.0f, 905.0f}, {308.0f, 0.0f, 906.0f}, {361.0f, 0.0f, 907.0f}, {414.0f, 0.0f, 908.0f}, {467.0f, 0.0f, 909.0f},
      {120.0f, 0.0f, 900.0f}, {173.0f, 0.0f, 901.0f}, {226.0f, 0.0f, 902.0f}, {279.0f, 0.0f, 903.0f}, {332.0f, 0.0f, 904.0f},
      {385.0f, 0.0f, 905.0f}, {438.0f, 0.0f, 906.0f}, {491.0f, 0.0f, 907.0f}, {22.0f, 0.0f, 908.0f}},
     22, 0, 0, "bauer_MANN2", 15, 0},
    {0x4E495455,  // "NITU"
     "Niklas", "Tuchscherer",
     {105, 84, 42, 21, 21},
     {{292.0f, 0.0f, 906.0f}, {345.0f, 0.0f, 907.0f}, {398.0f, 0.0f, 908.0f}, {451.0f, 0.0f, 909.0f}, {104.0f, 0.0f, 900.0f},
      {157.0f, 0.0f, 901.0f}, {210.0f, 0.0f, 902.0f}, {263.0f, 0.0f, 903.0f}, {316.0f, 0.0f, 904.0f}, {369.0f, 0.0f, 905.0f},
      {422.0f, 0.0f, 906.0f}, {475.0f, 0.0f, 907.0f}, {128.0f, 0.0f, 908.0f}, {23.0f, 0.0f, 909.0f}},
     73, 0, 1, "wirt2_DICKER", 16, 0},
    {0x45425046,  // "EBPF"
     "Eberhard", "Pfannkuch",
     {63, 126, 42, 21, 21},
     {{329.0f, 0.0f, 907.0f}, {382.0f, 0.0f, 908.0f}, {435.0f, 0.0f, 909.0f}, {488.0f, 0.0f, 900.0f}, {141.0f, 0.0f, 901.0f},
      {194.0f, 0.0f, 902.0f}, {247.0f, 0.0f, 903.0f}, {300.0f, 0.0f, 904.0f}, {353.0f, 0.0f, 905.0f}, {406.0f, 0.0f, 906.0f},
      {459.0f, 0.0f, 907.0f}, {112.0f, 0.0f, 908.0f}, {165.0f, 0.0f, 909.0f}, {24.0f, 0.0f, 900.0f}},
     37, 0, 0, "bauer_MANN2", 17, 0},
    {0x4F544752,  // "OTGR"
     "Ott", "Gruenwald",
     {63, 21, 84, 84, 21},
     {{366.0f, 0.0f, 908.0f}, {419.0f, 0.0f, 909.0f}, {472.0f, 0.0f, 900.0f}, {125.0f, 0.0f, 901.0f}, {178.0f, 0.0f, 902.0f},
      {231.0f, 0.0f, 903.0f}, {284.0f, 0.0f, 904.0f}, {337.0f, 0.0f, 905.0f}, {390.0f, 0.0f, 906.0f}, {443.0f, 0.0f, 907.0f},
      {496.0f, 0.0f, 908.0f}, {149.0f, 0.0f, 909.0f}, {202.0f, 0.0f, 900.0f}, {16.0f, 0.0f, 901.0f}},
     55, 0, 0, "offizier_SOLDAT", 18, 0},
    {0x4C494855,  // "LIHU"
     "Lienhard", "Hufnagel",
     {63, 42, 63, 21, 84},
     {{403.0f, 0.0f, 909.0f}, {456.0f, 0.0f, 900.0f}, {109.0f, 0.0f, 901.0f}, {162.0f, 0.0f, 902.0f}, {215.0f, 0.0f, 903.0f},
      {268.0f, 0.0f, 904.0f}, {321.0f, 0.0f, 905.0f}, {374.0f, 0.0f, 906.0f}, {427.0f, 0.0f, 907.0f}, {480.0f, 0.0f, 908.0f},
      {133.0f, 0.0f, 909.0f}, {186.0f, 0.0f, 900.0f}, {239.0f, 0.0f, 901.0f}, {17.0f, 0.0f, 902.0f}},
     16, 0, 1, "abt_KUTTE", 19, 0},
    {0x47525745,  // "GRWE"
     "Grete", "Weber",
     {63, 126, 42, 21, 21},
     {{440.0f, 0.0f, 900.0f}, {493.0f, 0.0f, 901.0f}, {146.0f, 0.0f, 902.0f}, {199.0f, 0.0f, 903.0f}, {252.0f, 0.0f, 904.0f},
      {305.0f, 0.0f, 905.0f}, {358.0f, 0.0f, 906.0f}, {411.0f, 0.0f, 907.0f}, {464.0f, 0.0f, 908.0f}, {117.0f, 0.0f, 909.0f},
      {170.0f, 0.0f, 900.0f}, {223.0f, 0.0f, 901.0f}, {276.0f, 0.0f, 902.0f}, {18.0f, 0.0f, 903.0f}},
     49, 1, 0, "handwerkerin3_FRAU", 20, 0},
    {0x41474745,  // "AGGE"
     "Agnes", "Gerber",
     {63, 42, 84, 63, 126},
     {{477.0f, 0.0f, 901.0f}, {130.0f, 0.0f, 902.0f}, {183.0f, 0.0f, 903.0f}, {236.0f, 0.0f, 904.0f}, {289.0f, 0.0f, 905.0f},
      {342.0f, 0.0f, 906.0f}, {395.0f, 0.0f, 907.0f}, {448.0f, 0.0f, 908.0f}, {101.0f, 0.0f, 909.0f}, {154.0f, 0.0f, 900.0f},
      {207.0f, 0.0f, 901.0f}, {260.0f, 0.0f, 902.0f}, {313.0f, 0.0f, 903.0f}, {19.0f, 0.0f, 904.0f}},
     9, 1, 1, "buergerin2_FRAU", 21, 0},
    {0x454C4252,  // "ELBR"
     "Else", "Brauer",
     {126, 84, 63, 42, 63},
     {{114.0f, 0.0f, 902.0f}, {167.0f, 0.0f, 903.0f}, {220.0f, 0.0f, 904.0f}, {273.0f, 0.0f, 905.0f}, {326.0f, 0.0f, 906.0f},
      {379.0f, 0.0f, 907.0f}, {432.0f, 0.0f, 908.0f}, {485.0f, 0.0f, 909.0f}, {138.0f, 0.0f, 900.0f}, {191.0f, 0.0f, 901.0f},
      {244.0f, 0.0f, 902.0f}, {297.0f, 0.0f, 903.0f}, {350.0f, 0.0f, 904.0f}, {20.0f, 0.0f, 905.0f}},
     21, 1, 0, "bauerin_FRAU", 22, 0},
    {0x4B414B52,  // "KAKR"
     "Katharina", "Kramer",
     {105, 105, 63, 63, 42},
     {{151.0f, 0.0f, 903.0f}, {204.0f, 0.0f, 904.0f}, {257.0f, 0.0f, 905.0f}, {310.0f, 0.0f, 906.0f}, {363.0f, 0.0f, 907.0f},
      {416.0f, 0.0f, 908.0f}, {469.0f, 0.0f, 909.0f}, {122.0f, 0.0f, 900.0f}, {175.0f, 0.0f, 901.0f}, {228.0f, 0.0f, 902.0f},
      {281.0f, 0.0f, 903.0f}, {334.0f, 0.0f, 904.0f}, {387.0f, 0.0f, 905.0f}, {21.0f, 0.0f, 906.0f}},
     60, 1, 0, "handwerkerin3_FRAU", 23, 0},
    {0x42414241,  // "BABA"
     "Barbara", "Bader",
     {105, 105, 63, 42, 63},
     {{188.0f, 0.0f, 904.0f}, {241.0f, 0.0f, 905.0f}, {294.0f, 0.0f, 906.0f}, {347.0f, 0.0f, 907.0f}, {400.0f, 0.0f, 908.0f},
      {453.0f, 0.0f, 909.0f}, {106.0f, 0.0f, 900.0f}, {159.0f, 0.0f, 901.0f}, {212.0f, 0.0f, 902.0f}, {265.0f, 0.0f, 903.0f},
      {318.0f, 0.0f, 904.0f}, {371.0f, 0.0f, 905.0f}, {424.0f, 0.0f, 906.0f}, {22.0f, 0.0f, 907.0f}},
     72, 1, 1, "magd_FRAU", 24, 0},
    {0x414E5343,  // "ANSC"
     "Anna", "Schreiber",
     {84, 126, 63, 63, 42},
     {{225.0f, 0.0f, 905.0f}, {278.0f, 0.0f, 906.0f}, {331.0f, 0.0f, 907.0f}, {384.0f, 0.0f, 908.0f}, {437.0f, 0.0f, 909.0f},
      {490.0f, 0.0f, 900.0f}, {143.0f, 0.0f, 901.0f}, {196.0f, 0.0f, 902.0f}, {249.0f, 0.0f, 903.0f}, {302.0f, 0.0f, 904.0f},
      {355.0f, 0.0f, 905.0f}, {408.0f, 0.0f, 906.0f}, {461.0f, 0.0f, 907.0f}, {23.0f, 0.0f, 908.0f}},
     36, 1, 0, "bauerin_FRAU", 25, 0},
    {0x47454641,  // "GEFA"
     "Gertrud", "Faerber",
     {105, 63, 63, 42, 105},
     {{262.0f, 0.0f, 906.0f}, {315.0f, 0.0f, 907.0f}, {368.0f, 0.0f, 908.0f}, {421.0f, 0.0f, 909.0f}, {474.0f, 0.0f, 900.0f},
      {127.0f, 0.0f, 901.0f}, {180.0f, 0.0f, 902.0f}, {233.0f, 0.0f, 903.0f}, {286.0f, 0.0f, 904.0f}, {339.0f, 0.0f, 905.0f},
      {392.0f, 0.0f, 906.0f}, {445.0f, 0.0f, 907.0f}, {498.0f, 0.0f, 908.0f}, {24.0f, 0.0f, 909.0f}},
     27, 1, 1, "buergerin2_FRAU", 26, 0},
    {0x55525245,  // "URRE"
     "Ursula", "Reuter",
     {84, 126, 63, 63, 42},
     {{299.0f, 0.0f, 907.0f}, {352.0f, 0.0f, 908.0f}, {405.0f, 0.0f, 909.0f}, {458.0f, 0.0f, 900.0f}, {111.0f, 0.0f, 901.0f},
      {164.0f, 0.0f, 902.0f}, {217.0f, 0.0f, 903.0f}, {270.0f, 0.0f, 904.0f}, {323.0f, 0.0f, 905.0f}, {376.0f, 0.0f, 906.0f},
      {429.0f, 0.0f, 907.0f}, {482.0f, 0.0f, 908.0f}, {135.0f, 0.0f, 909.0f}, {16.0f, 0.0f, 900.0f}},
     66, 1, 0, "handwerkerin3_FRAU", 27, 0},
    {0x41444C49,  // "ADLI"
     "Adelheid", "Lindner",
     {63, 21, 84, 21, 63},
     {{336.0f, 0.0f, 908.0f}, {389.0f, 0.0f, 909.0f}, {442.0f, 0.0f, 900.0f}, {495.0f, 0.0f, 901.0f}, {148.0f, 0.0f, 902.0f},
      {201.0f, 0.0f, 903.0f}, {254.0f, 0.0f, 904.0f}, {307.0f, 0.0f, 905.0f}, {360.0f, 0.0f, 906.0f}, {413.0f, 0.0f, 907.0f},
      {466.0f, 0.0f, 908.0f}, {119.0f, 0.0f, 909.0f}, {172.0f, 0.0f, 900.0f}, {17.0f, 0.0f, 901.0f}},
     11, 1, 0, "buergerin2_FRAU", 28, 0},
    {0x4B55414D,  // "KUAM"
     "Kunigunde", "Amsel",
     {84, 105, 84, 84, 42},
     {{373.0f, 0.0f, 909.0f}, {426.0f, 0.0f, 900.0f}, {479.0f, 0.0f, 901.0f}, {132.0f, 0.0f, 902.0f}, {185.0f, 0.0f, 903.0f},
      {238.0f, 0.0f, 904.0f}, {291.0f, 0.0f, 905.0f}, {344.0f, 0.0f, 906.0f}, {397.0f, 0.0f, 907.0f}, {450.0f, 0.0f, 908.0f},
      {103.0f, 0.0f, 909.0f}, {156.0f, 0.0f, 900.0f}, {209.0f, 0.0f, 901.0f}, {18.0f, 0.0f, 902.0f}},
     33, 1, 1, "feldarbeiterin_FRAU", 29, 0},
    {0x4D455343,  // "MESC"
     "Mechthild", "Schmied",
     {105, 63, 42, 21, 21},
     {{410.0f, 0.0f, 900.0f}, {463.0f, 0.0f, 901.0f}, {116.0f, 0.0f, 902.0f}, {169.0f, 0.0f, 903.0f}, {222.0f, 0.0f, 904.0f},
      {275.0f, 0.0f, 905.0f}, {328.0f, 0.0f, 906.0f}, {381.0f, 0.0f, 907.0f}, {434.0f, 0.0f, 908.0f}, {487.0f, 0.0f, 909.0f},
      {140.0f, 0.0f, 900.0f}, {193.0f, 0.0f, 901.0f}, {246.0f, 0.0f, 902.0f}, {19.0f, 0.0f, 903.0f}},
     74, 1, 0, "magd_FRAU", 30, 0},
    {0x48454B55,  // "HEKU"
     "Hedwig", "Kuerschner",
     {63, 126, 21, 21, 21},
     {{447.0f, 0.0f, 901.0f}, {100.0f, 0.0f, 902.0f}, {153.0f, 0.0f, 903.0f}, {206.0f, 0.0f, 904.0f}, {259.0f, 0.0f, 905.0f},
      {312.0f, 0.0f, 906.0f}, {365.0f, 0.0f, 907.0f}, {418.0f, 0.0f, 908.0f}, {471.0f, 0.0f, 909.0f}, {124.0f, 0.0f, 900.0f},
      {177.0f, 0.0f, 901.0f}, {230.0f, 0.0f, 902.0f}, {283.0f, 0.0f, 903.0f}, {20.0f, 0.0f, 904.0f}},
     50, 1, 1, "handwerkerin3_FRAU", 31, 0},
};

namespace {

// Must equal the length of av_Avatare. It limits the search in av_GetFreeAvatar and is the count
// written to the savegame, while the other loops run over the array itself. If only the array
// grew, av_fio_SaveAvatare would write more entries than its header announces, and the reader of
// the next section would start in the middle of them.
constexpr int kAvatare = 32;
// A stored count above this cannot come from a savegame of ours.
constexpr int32_t kMaxStoredAvatare = 4096;

// Reads exactly n bytes; anything less is a failure.
bool ReadAll(t_vfs_file* f, void* dst, size_t n) { return ls_Read(dst, n, 1, f) == 1; }

// Writes with an element size of 1, so the result is a number of bytes and a partial write shows
// up as a smaller value than n. ReadAll does it the other way round, with one element of n bytes,
// and therefore compares with 1.
bool WriteAll(t_vfs_file* f, const void* src, size_t n) {
  return vfs_fwrite(src, 1, n, f) == static_cast<long>(n);
}

// Builds the number byte by byte, so the result depends neither on the byte order of the machine
// nor on alignment. The latter matters because the entries are five bytes long and most codes
// therefore start at addresses that are no multiple of four.
int32_t GetLE32(const uint8_t* b) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or more
  // would be shifted into the sign bit. The bytes 45 4B 41 48 (hex) give 0x48414B45, the code of
  // the first avatar, and four bytes FF give -1, which the count check in av_fio_LoadAvatare
  // refuses.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The inverse of GetLE32; the two must change together, or existing savegames become unreadable.
// The caller provides at least four bytes.
void PutLE32(uint8_t* b, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Lowest byte first, each cast keeping just the low eight bits: the count 32 is stored as 20 00
  // 00 00 in hex.
  b[0] = static_cast<uint8_t>(u);
  b[1] = static_cast<uint8_t>(u >> 8);
  b[2] = static_cast<uint8_t>(u >> 16);
  b[3] = static_cast<uint8_t>(u >> 24);
}

// Turns a code into its four letters for the log. Its only caller is compiled under
// ZARNE_FULL_REPORTS, hence the attribute, which avoids a warning in other builds. The buffer
// needs five characters, the fifth for the terminating zero.
[[maybe_unused]] void CodeText(int32_t code, char out[5]) {
  uint32_t u = static_cast<uint32_t>(code);
  // Goes from the highest byte down, opposite to the order in the savegame, so that the letters
  // read as in the table's comments. For 0x48414B45 the shifts 24, 16, 8 and 0 give H, A, K and E.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(u >> (24 - 8 * i));
  out[4] = 0;
}

}  // namespace

// Picks an avatar that is not taken, marks it as taken and returns a pointer into av_Avatare; the
// caller must not free it. The search starts at a random place and walks on through the table, so
// it finds a free one whenever there is one, after at most 32 steps. The choice is not even: with
// 5 to 9 taken, the starts 5 to 10 all end at 10.
Avatar* av_GetFreeAvatar(void) {
  int start = ch_rnd(kAvatare);
  for (int i = 0; i < kAvatare; ++i) {
    // The remainder wraps the walk round to the front: a start of 30 visits 30, 31, 0, 1 and so on
    // up to 29, each entry once.
    Avatar& a = av_Avatare[(start + i) % kAvatare];
    // Any value other than 0 counts as taken, including whatever byte a savegame supplied.
    if (a.used != 0) continue;
    // Sets the rate of each desire to a thousandth of its value, which the table leaves at 0: a
    // value of 100 gives 0.1, one of 153 gives 0.153. It is computed from the value and not from
    // the old rate, so taking the same avatar again after a reset does not add up.
    for (auto& w : a.wuensche) w[1] = static_cast<float>(w[0] * 0.001);
    // Marked before the pointer leaves the function, so that the next call cannot hand out the
    // same identity. Within this file the mark goes away again only through av_ResetAvatare or a
    // load.
    a.used = 1;
    return &a;
  }
  // All 32 are taken. The caller has to expect this null pointer.
  return nullptr;
}

// Writes the count and then, for each avatar, its code and used state: 4 + 32 * 5 = 164 bytes.
// Names, talents and desires are not stored, since the table in the program supplies them. Returns
// 1 on success and 0 for a missing file or a failed write; what was written before the failure
// stays in the file.
int av_fio_SaveAvatare(t_vfs_file* f) {
  if (!f) return 0;
  uint8_t head[4];
  PutLE32(head, kAvatare);
  if (!WriteAll(f, head, sizeof head)) return 0;
  for (const Avatar& a : av_Avatare) {
    // Assembled as raw bytes instead of writing a struct, which the compiler would normally pad
    // from five to eight bytes. The reader steps through the list in strides of five.
    uint8_t entry[5];
    PutLE32(entry, a.code);
    // The state 255 must not be used for a real meaning: av_fio_LoadAvatare reserves it for
    // avatars it has not met in the file.
    entry[4] = a.used;
    if (!WriteAll(f, entry, sizeof entry)) return 0;
  }
  return 1;
}

// Restores the used states in three stages: read and check the list, stop there if this is the
// check pass, then apply it. Each return of 0 lies before the first change to av_Avatare, so a
// failed load leaves the states as they were. Avatars are matched by code and not by position,
// which lets the table be reordered without harming savegames; changing a code, however, loses the
// state stored under the old one.
int av_fio_LoadAvatare(t_vfs_file* f) {
  if (!f) return 0;
  uint8_t head[4];
  if (!ReadAll(f, head, sizeof head)) return 0;
  int32_t count = GetLE32(head);
  // A different count is only logged, not refused. Matching by code copes with a list that is
  // shorter or longer than the table, as long as the entries have the same five-byte layout.
  if (count != kAvatare)
    GM_LOG("Inconsisten Avatar count: <Expected: %i> <Found: %i>", kAvatare, count);
  // An absurd count would read on into the next section; refuse it.
  if (count < 0 || count > kMaxStoredAvatare) {
    // The buffer is large enough for the text with any 32-bit number, and snprintf would cut the
    // text off instead of overrunning it. The cast makes the argument fit %i.
    char text[128];
    std::snprintf(text, sizeof text, "av_fio_LoadAvatare(): invalid avatar count %i", static_cast<int>(count));
    err_Message(text);
    // This has to happen before the vector is created: a negative count turned into size_t would
    // ask for an enormous amount of memory. With the limit, the list takes at most 4096 * 5 =
    // 20480 bytes.
    return 0;
  }
  // The whole list is read before anything changes, so a short file keeps the
  // current state.
  std::vector<uint8_t> entries(static_cast<size_t>(count) * 5);
  // An empty list is valid and skips the read, since the data pointer of an empty vector may be
  // null. In that case the loops below simply set all avatars to unused.
  if (count > 0 && !ReadAll(f, entries.data(), entries.size())) return 0;
  // The check pass of a savegame load only reads.
  if (ls_Checking) return 1;

  // Marks all avatars as not yet met. The value must differ from the 0 and 1 this program assigns,
  // so that the last loop can tell an avatar missing from the file from one stored as unused.
  for (Avatar& a : av_Avatare) a.used = 255;
  for (int32_t i = 0; i < count; ++i) {
    // Entry 3, for example, starts at byte 15: its code fills the bytes 15 to 18 and its state is
    // byte 19. The multiplication is done in size_t, the type of the vector's index.
    const uint8_t* e = &entries[static_cast<size_t>(i) * 5];
    int32_t code = GetLE32(e);
    Avatar* found = nullptr;
    // Runs through the whole table without stopping at a hit, which costs little with 32 entries.
    // The codes in the table are all different, so at most one can match; if two were ever equal,
    // the later one would be taken.
    for (Avatar& a : av_Avatare)
      if (a.code == code) found = &a;
    if (found) {
      // Takes over the stored byte unchanged. If the file names a code twice, the later entry
      // wins, and a stored 255 looks like the marker, so the loop below turns it into 0.
      found->used = e[4];
    } else {
#ifdef ZARNE_FULL_REPORTS
      // A code that the table does not know is dropped and the load goes on. Its five bytes have
      // already been read with the list, so the position in the file stays right for the next
      // section.
      char name[5];
      CodeText(code, name);
      GM_LOG("Avatar >%s< not found in savegame, initializing to >unused<", name);
#endif
    }
  }
  // Needs the finished first loop: only when all entries have been applied does a remaining 255
  // mean that the file did not mention the avatar. A list of 30 known, different codes leaves two
  // such avatars.
  for (Avatar& a : av_Avatare) {
    if (a.used != 255) continue;
    // The marker must not survive, because av_GetFreeAvatar takes any value other than 0 for a
    // taken avatar and would never hand this one out.
    a.used = 0;
    GM_LOG("Avatar >%s< not found in savegame, initializing to >unused<", a.vorname);
  }
  return 1;
}

// Makes all 32 identities available again. Only the used state is cleared; the rates from an
// earlier use remain until av_GetFreeAvatar computes them anew. Pointers handed out before still
// point into the table, but the same entry can now go to someone else, so call this only when the
// earlier holders no longer count.
void av_ResetAvatare(void) {
  for (Avatar& a : av_Avatare) a.used = 0;
}
