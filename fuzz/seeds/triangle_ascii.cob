Caligari V00.01ALH             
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
ShBx V0.04 Id 3 Parent 2 Size 00000584
Shader class: color
Shader name: "texture map" (caligari texture)
Number of parameters: 7
file name: string "C:\tex\wood.bmp"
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
ambient factor: float 0.1
specular colour: color (255, 255, 255)
Flags: 3
Shader class: displacement
Shader name: "none" (none)
Number of parameters: 0
Flags: 3
END  V1.00 Id 0 Parent 0 Size        0