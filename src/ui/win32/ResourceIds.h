/* Resource ids of the program's pictures, shared by the resource script and
   the code (plain C preprocessor definitions: the resource compiler reads
   this file too). */
#pragma once

#define RF_ICON_PROGRAM 1              /* the program icon */
#define RF_PICTURE_PROGRAM 201         /* 50 x 50 program picture, main window */
#define RF_PICTURE_LOGO 202            /* 83 x 16 maker's logo, main window */
#define RF_PICTURE_ABOUT_PROGRAM 203   /* 60 x 60 program picture, about dialog */
#define RF_PICTURE_ABOUT_LOGO 204      /* 83 x 48 maker's logo, about dialog */
/* The same pictures drawn twice as large, for higher DPI settings. */
#define RF_PICTURE_PROGRAM_DOUBLE 205        /* 100 x 100 */
#define RF_PICTURE_LOGO_DOUBLE 206           /* 166 x 32 */
#define RF_PICTURE_ABOUT_PROGRAM_DOUBLE 207  /* 120 x 120 */
#define RF_PICTURE_ABOUT_LOGO_DOUBLE 208     /* 166 x 96 */
