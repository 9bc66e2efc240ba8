Caligari V00.01ALH             
PolH V0.08 Id 1 Parent 0 Size 00000001
Name m
center 0 0 0
x axis 1 0 0
y axis 0 1 0
z axis 0 0 1
Transform
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
World Vertices 0
Texture Vertices 0
Faces 0
DrawFlags 0
Mat1 V0.08 Id 2 Parent 1 Size 00000001
mat# 0
shader: phong  facet: auto40
rgb 1,1,1
alpha 1  ka 0  ks 0  exp 0  ior 1
ShBx V0.04 Id 3 Parent 2 Size 00000001
Shader class: color
Shader name: "texture map" (caligari texture)
Number of parameters: 1
file name: string "wood.b}p"
END  V1.00 Id 0 Parent 0 Size        0