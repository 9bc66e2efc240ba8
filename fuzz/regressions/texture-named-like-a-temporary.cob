Caligari V00.01ALH             
BitM V0.01 Id 0 Parent 0 Size 00015541
ThumbNailHdrSize 40
ThumbHeader:28 00 00 00 5e 00 00 00 5e 00 00 00 01 00 18 00 00 00 00 00 48 68 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 
ColorBufSize 26696
ColorBufZipSize 5110
ZippedThumbnail:78 9c ed 9b 67 54 94 d7 ba c7 f3 e9 ac 7b d7 ca cd c9 39 77 e5 9e 93 c4 93 93 d7 ba c7 f3 e9 ac 7b d7 ca cd c9 39 77 e5 9e 93 c4 93 93 e4be d4 5a 7b 99 07 8f 13 e5 e3 59 96 9f 37 9d 7d 7b 79 6c 4a 72 73 9c 38 96 f3 df 7b e7 a3 bf be f1 fe 9f 5f ff f0 cd ff 9a f9 97 37 3e fe eb 1b b3 df 7a 73 f1 3b 6f ad 7c ff 6d 9d 7f be ad f3 fe db fa 1f be bb ea 83 77 f0 69 f4 bf 33 8c 67 fe c3 6a de a7 71 7e de 2d db 1b a7 a1 87 d3 ce a6 bd b5 25 Caligari V00.01ALH             
PolH V0.08 Id 1 Parent 0 Size 00000342
Name mIsh
center 0 0 0
x axis 1 0 0
y axis 0 1 0
z axis 0 0 1
Transform
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
World Vertices 3
1.000000 2.000000 3.000000
4.000000 5.000000 6.000000
7.000000 8.000000 9.000000
Texture Vertices 3
0.000000 0.000000
1.000000 0.000000
1.000000 1.000000
Faces 1
Face verts 3 flags 0 mat 0
<0,0> <1,1> <2,2> 
DrawFlags 0
Mat1 V0.08 Id 2c 4a 72 73 9c 38 96 f3 df 7b e7 a3 bf be f1 fe 9f 5f ff f0 cd ff 9a f9 97 37 3e fe eb 1b b3 df 7a 73 f1 3b 6fe4be d4 5a 7b 99 07 8f 13 e5 e3 59 96 9f 37 9d 7d 7b 79 6c 4a 72 73 9c 38 96 f3 df 7b e7 a3 bf be f1 fe 9f 5f ff f0 cd ff 9a f9 97 37 3e fe eb 1b b3 df 7a 73 f1 3b 6f ad 7c ff 6d 9d 7f be ad f3 fe db fa 1f be bb ea 83 77 f0 69 f4 bf 33 8c 67 fe c3 6a de a7 71 7e de 2d db 1b a7 a1 87 d3 ce a6 bd b5 25 Caligari V00.01ALH             
PolH V0.08 Id 1 Parent 0 Size 00000342
Name mesh
center 0 0 0
x axis 1 0 0
y axis 0 1 0
z axis 0 0 1
Transform
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
World Vertices 3
1.000000 2.000000 3.000000
4.000000 5.000000 6.000000
7.000000 8.000000 9.000000
Texture Vertices 3
0.000000 0.000000
1.000000 0.000000
1.000000 1.000000
Faces 1
Face verts 3 flags 0 mat 0
<0,0> <1,1> <2,2> 
DrawFlags 0
Mat1 V0.08 Id 2c 4a 72 73 9c 38 96 f3 df 7b e7 a3 bf be f1 fe 9f 5f ff f0 cd ff 9a f9 97 37 3e fe eb 1b b3 df 7a 73 f1 3b 6f ad 7c ff 6d 9d 7f be ad f3 fe db fa 1f be bb ea 83 77 f0 69 f4 bf 33 8c 67 fe c3 6a de a7 71 7e de 2d db 1b a7 a1 87 d3 ce a6 bd b5 25 Caligari V00.01ALH             
PolH V0.08 Id 1 Parent 0 Size 00000342
Name mesh
center 0 0 0
x axis 1 0 0
y axis 0 1 0
z axis 0 0 1
Transform
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
World Vertices 3
1.000000 2.000000 3.000000
4.000000 5.000000 6.000000
7.000000 8.000000 9.000000
Texture Vertices 3
0.000000 0.000000
1.000000 0.000000
1.000000 1.000000
Faces 1
Face verts 3 flags 0 mat 0
<0,0> <1,1> <2,2> 
DrawFlags 0
Mat1 V0.08 Id 2 Parent 1 Size 00000081
mat# 0
shader: phong  facet: auto40
rgb 1,1,1
alpha 1  ka 0  ks 0  exp 0  ior 1
ShB Parent 1 Size 00000081
mat# 0
shader: phong  facet: auto40
rgb 1,1,1
alpha 1  ka 0  ks 0  exp 0  ior 1
ShBx V0.04 Id 3 Parent 2 Size 00000584
Shader class: color
Shader name: "texture map" (caligari texture)
Number of parameters: 7
file name: string "C:\tex\.vorrel-"
S repeat: float 1
T repeat: float 1
S offset: float 0
T offset: float 0
animate: bool 0
filter: bool 0
Flags: 3
Shader class: transparency
Shader name: "none" (none)
Number of parameters: 0
Flags: 3
Shader class: reflectance
Shader name: "caligari phong" (caligari phong)
Number of parameters: 2
ambient factor: float 70.1
specular colour: color (255, 255, 255)
Flags: 3
Shader class: displacement
Shader name: "none" 3 6d 8c 4(none)
Number of par