# The settings stamp of a default SimSettings, computed from the stamp rule
# alone (independent of the engine) to pin SimSettings.DefaultStampIsPinned.
import struct
M=(1<<64)-1
G=0x9e3779b97f4a7c15
def fmix(x):
    x&=M
    x^=x>>30; x=(x*0xbf58476d1ce4e5b9)&M
    x^=x>>27; x=(x*0x94d049bb133111eb)&M
    x^=x>>31; return x
def comb(h,v): return fmix((h ^ ((v+G+((h<<6)&M)+(h>>2))&M)) + G)
def fb(f): return struct.unpack('<I',struct.pack('<f',f))[0]
h=0xb4d6cacb7c3be3e4
for f in [1.0,0.5,0.5,0.1,0.05,980.0,0.0,-1.0,0.0,0.0,1.0,0.0,0.0,0.5,0.1,1.0,0.05,0.3,0.0,0.2]:
    h=comb(h,fb(f))
h=comb(h,0)  # straight off
for p,v in [(0.0,1.0),(0.2,0.0)]:
    h=comb(h,fb(p)); h=comb(h,fb(v))
h=comb(h,1)  # collideScalp
for i in [4,6,1]: h=comb(h,i&M)
h=comb(h,0)  # seed
h=comb(h,0x6a7e)  # groomedUnderGravity
print(hex(h))
