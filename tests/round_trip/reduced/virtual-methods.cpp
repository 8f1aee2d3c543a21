// Classes with virtual methods, called through their objects' tables (the
// object goes in ecx), objects on the stack built by constructors that
// take them through a register, a pure virtual method and destructors.
#include <stdio.h>

class Shape {
public:
    Shape(int id) : id_(id) {}
    virtual ~Shape() {}
    virtual int area() const = 0;
    virtual const char *name() const { return "shape"; }
    int id() const { return id_; }
private:
    int id_;
};

class Rect : public Shape {
public:
    Rect(int id, int w, int h) : Shape(id), w_(w), h_(h) {}
    int area() const { return w_ * h_; }
    const char *name() const { return "rect"; }
private:
    int w_, h_;
};

class Square : public Rect {
public:
    Square(int id, int s) : Rect(id, s, s) {}
    const char *name() const { return "square"; }
};

class Tri : public Shape {
public:
    Tri(int id, int b, int h) : Shape(id), b_(b), h_(h) {}
    int area() const { return b_ * h_ / 2; }
private:
    int b_, h_;
};

int main() {
    Rect r(1, 3, 4);
    Square s(2, 5);
    Tri t(3, 6, 7);
    Shape *all[3] = {&r, &s, &t};
    int sum = 0;
    for (int i = 0; i < 3; i++) {
        printf("%d %s %d\n", all[i]->id(), all[i]->name(), all[i]->area());
        sum += all[i]->area();
    }
    printf("sum %d\n", sum);
    return 0;
}
